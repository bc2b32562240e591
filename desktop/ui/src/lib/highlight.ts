// The highlighter's core with only the grammars the file viewers show.
import hljs from "highlight.js/lib/core";
import cpp from "highlight.js/lib/languages/cpp";
import csharp from "highlight.js/lib/languages/csharp";
import glsl from "highlight.js/lib/languages/glsl";
import ini from "highlight.js/lib/languages/ini";
import json from "highlight.js/lib/languages/json";
import python from "highlight.js/lib/languages/python";
import xml from "highlight.js/lib/languages/xml";

const grammars = { cpp, csharp, ini, json, xml, python, glsl };
for (const [name, grammar] of Object.entries(grammars)) hljs.registerLanguage(name, grammar);

export const highlightLanguages = Object.keys(grammars);

// Highlighted HTML of `code` in `language`, or null when it has no grammar
// here (the viewer then shows plain text).
export function highlight(code: string, language: string): string | null {
  if (!hljs.getLanguage(language)) return null;
  return hljs.highlight(code, { language, ignoreIllegals: true }).value;
}
