// The highlighter's core with only the grammars the file viewers show, and
// the one way a line of a file reaches the page as markup.
import hljs from "highlight.js/lib/core";
import cpp from "highlight.js/lib/languages/cpp";
import csharp from "highlight.js/lib/languages/csharp";
import glsl from "highlight.js/lib/languages/glsl";
import ini from "highlight.js/lib/languages/ini";
import json from "highlight.js/lib/languages/json";
import python from "highlight.js/lib/languages/python";
import xml from "highlight.js/lib/languages/xml";
import { once } from "./once";

const grammars = { cpp, csharp, ini, json, xml, python, glsl };

export const highlightLanguages = Object.keys(grammars);

// Registered on the first line highlighted: each grammar is built as it is
// registered, work the screens without a file viewer never need.
const highlighter = once(() => {
  for (const [name, grammar] of Object.entries(grammars)) hljs.registerLanguage(name, grammar);
  return hljs;
});

// Highlighted HTML of `code` in `language`, or null when it has no grammar
// here (the viewer then shows plain text).
export function highlight(code: string, language: string): string | null {
  const h = highlighter();
  if (!h.getLanguage(language)) return null;
  return h.highlight(code, { language, ignoreIllegals: true }).value;
}

export type DiffLanguage = (typeof highlightLanguages)[number];

const extensionGroups: Array<[DiffLanguage, string[]]> = [
  ["cpp", ["cpp", "cc", "cxx", "c", "h", "hpp", "hh", "inl", "ipp"]],
  ["csharp", ["cs"]],
  ["ini", ["ini", "cfg", "conf"]],
  ["json", ["json", "uproject", "uplugin"]],
  ["xml", ["xml", "html", "htm"]],
  ["python", ["py"]],
  ["glsl", ["usf", "ush", "glsl", "hlsl", "shader"]],
];

export const diffLanguageByExtension: ReadonlyMap<string, DiffLanguage> = new Map(
  extensionGroups.flatMap(([language, extensions]) => extensions.map((e) => [e, language] as const)),
);

export function languageForPath(path: string): DiffLanguage | null {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  const extension = (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
  return diffLanguageByExtension.get(extension) ?? null;
}

export const escapeHtml = (text: string): string =>
  text.replaceAll("&", "&amp;").replaceAll("<", "&lt;").replaceAll(">", "&gt;");

// What the highlighter may hand the page: its own class spans, balanced,
// around text whose every markup character is escaped. Anything else (a
// grammar that let a tag through, a future change of the library) is
// refused and the line goes out escaped instead.
const markupPiece = /<span class="[a-z0-9_ -]+">|<\/span>|&(?:amp|lt|gt|quot|#x27);|[^<>&]+/y;

export function isHighlighterMarkup(html: string): boolean {
  markupPiece.lastIndex = 0;
  let depth = 0;
  while (markupPiece.lastIndex < html.length) {
    const at = markupPiece.lastIndex;
    const m = markupPiece.exec(html);
    if (!m || m.index !== at) return false;
    if (m[0].startsWith("<span")) depth++;
    else if (m[0] === "</span>" && --depth < 0) return false;
  }
  return depth === 0;
}

// The markup of one line, highlighted on its own with nothing carried over
// from the line before.
export function highlightLine(line: string, language: DiffLanguage | null): string {
  if (line === "") return "";
  if (language === null) return escapeHtml(line);
  try {
    const html = highlight(line, language);
    if (html !== null && isHighlighterMarkup(html)) return html;
  } catch {
    // A grammar that throws: the line is still shown, as text.
  }
  return escapeHtml(line);
}
