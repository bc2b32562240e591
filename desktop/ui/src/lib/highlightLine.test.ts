import { describe, expect, it } from "vitest";
import { escapeHtml, highlightLanguages, highlightLine, isHighlighterMarkup, languageForPath } from "./highlight";

describe("languageForPath", () => {
  it.each([
    ["Source/Game/Hero.H", "cpp"],
    ["a.cc", "cpp"],
    ["x.cxx", "cpp"],
    ["x.c", "cpp"],
    ["x.hpp", "cpp"],
    ["x.hh", "cpp"],
    ["x.inl", "cpp"],
    ["x.ipp", "cpp"],
    ["x.cpp", "cpp"],
    ["Game.Build.cs", "csharp"],
    ["Config/DefaultEngine.ini", "ini"],
    ["a.cfg", "ini"],
    ["a.conf", "ini"],
    ["Game.uproject", "json"],
    ["Plugin.uplugin", "json"],
    ["a.json", "json"],
    ["a.xml", "xml"],
    ["a.html", "xml"],
    ["a.htm", "xml"],
    ["tool.py", "python"],
    ["Shaders/A.usf", "glsl"],
    ["A.ush", "glsl"],
    ["A.glsl", "glsl"],
    ["A.hlsl", "glsl"],
    ["A.shader", "glsl"],
    ["Makefile", null],
    ["notes.txt", null],
    ["dir.cpp/file", null],
    ["h", "cpp"], // no dot: the whole name is looked up
  ])("%s → %s", (path, language) => {
    expect(languageForPath(path)).toBe(language);
  });
});

const hostile = [
  "<img src=x onerror=alert(1)>",
  "</span><b>bold</b>",
  "&lt;not an entity&gt;",
  '<script>alert("x")</script>',
  "\"'`<!-- -->",
  "<![CDATA[ <b> ]]>",
];

describe("highlightLine", () => {
  it("escapes &, then < and >", () => {
    expect(escapeHtml("a & <b> &lt;")).toBe("a &amp; &lt;b&gt; &amp;lt;");
  });

  it.each([null, ...highlightLanguages])("hostile lines in %s come out as text only", (language) => {
    for (const line of hostile) {
      const html = highlightLine(line, language);
      expect(isHighlighterMarkup(html)).toBe(true);
      // What the markup reads as is the line itself.
      const cell = document.createElement("div");
      cell.innerHTML = html;
      expect(cell.textContent).toBe(line);
      expect([...cell.querySelectorAll("*")].every((e) => e.tagName === "SPAN" && e.attributes.length === 1)).toBe(
        true,
      );
    }
  });

  it("gives empty markup for an empty line and spans for code", () => {
    expect(highlightLine("", "cpp")).toBe("");
    expect(highlightLine("int x; // c", "cpp")).toContain('<span class="hljs-comment">');
  });

  it.each([
    ['<span class="hljs-keyword">int</span> x', true],
    ["<b>x</b>", false],
    ['<span class="a" onclick="x">y</span>', false],
    ['<span class="a">unclosed', false],
    ["</span>", false],
    ["a < b", false],
    ["&amp;&lt;&#x27;", true],
    ["&nbsp;", false],
  ])("markup check of %j is %s", (html, ok) => {
    expect(isHighlighterMarkup(html)).toBe(ok);
  });
});
