// Lint rules of the web interface. `features-apart` keeps each screen family
// on its own: shared code moves to components/ or lib/, never across.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import path from "node:path";
import tseslint from "typescript-eslint";

const featureOf = (file) => /[\\/]src[\\/]features[\\/]([^\\/]+)[\\/]/.exec(file)?.[1];

const featuresApart = {
  meta: { type: "problem", messages: { cross: "features/{{from}} may not import features/{{to}}" } },
  create(context) {
    const from = featureOf(context.filename);
    if (!from) return {};
    const check = (node) => {
      const specifier = node.source?.value;
      if (typeof specifier !== "string" || !specifier.startsWith(".")) return;
      const to = featureOf(path.resolve(path.dirname(context.filename), specifier) + "/");
      if (to && to !== from) context.report({ node, messageId: "cross", data: { from, to } });
    };
    return {
      ImportDeclaration: check,
      ExportNamedDeclaration: check,
      ExportAllDeclaration: check,
      ImportExpression: check,
    };
  },
};

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks, quarvane: { rules: { "features-apart": featuresApart } } },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      "quarvane/features-apart": "error",
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_" }],
      // The page keeps nothing between runs: every lasting state is native.
      "no-restricted-globals": [
        "error",
        { name: "localStorage", message: "The page keeps no storage of its own." },
        { name: "sessionStorage", message: "The page keeps no storage of its own." },
      ],
      "no-restricted-properties": [
        "error",
        { object: "window", property: "localStorage" },
        { object: "window", property: "sessionStorage" },
        { object: "document", property: "cookie" },
      ],
    },
  },
  {
    // Node scripts whose functions also run inside the page: both sets of
    // globals are in reach, so undefined names are left to the runs.
    files: ["tests/**/*.mjs", "bench/**/*.mjs", "*.js", "*.ts"],
    rules: { "no-undef": "off" },
  },
);
