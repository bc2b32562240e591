// @vitest-environment node
// The typed table against what the native side dispatches with: every
// command's argument keys and kinds and its result's shape, down to each
// record's fields, as the built headless host describes them. A renamed
// argument or field, a changed kind or a field that became optional fails
// here, on whichever side moved.
//
// Two directions, one rule each:
// - arguments: every value the page may send is one the host takes: it sends
//   every key the host requires and no key the host does not read, each of
//   a kind the host takes (null or left out only where the host allows it);
// - results: every value the host may write is one the page's type allows:
//   each field the page's records name is one the host writes, of the kind
//   it writes (null allowed where the host may write null); the page may
//   leave out fields it does not read.
// Each union member the page declares must be of the host's kind; the page
// may narrow text it knows the values of to a union of literals, and a
// result it does not read is `unknown`.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const host =
  process.env.QUARVANE_DESKTOP_HEADLESS ??
  resolve(process.cwd(), "../../build/release/desktop/app/quarvane-desktop-headless");

type Shape =
  | "integer"
  | "number"
  | "string"
  | "boolean"
  | "null"
  | "any"
  | { nullable: Shape }
  | { list: Shape }
  | { map: Shape }
  | { record: string; fields: { key: string; type: Shape; mark: "required" | "optional" | "defaulted" }[] };

interface Described {
  name: string;
  args: { key: string; type: Shape }[];
  result: Shape;
}

// Whether the page sends the value (an argument) or reads it (a result).
type Direction = "sent" | "read";

// The page's type of one value, as the members of its union (a type that is
// not a union is its own one member); an optional property's `undefined`
// left out, since leaving a key out is told apart from sending null.
type Members = ts.Type[];

class Comparison {
  readonly differences: string[] = [];
  constructor(private readonly checker: ts.TypeChecker) {}

  private say(where: string, what: string) {
    this.differences.push(`${where}: ${what}`);
  }

  private text(members: Members) {
    return members.map((m) => this.checker.typeToString(m)).join(" | ");
  }

  members(type: ts.Type, dropUndefined: boolean): Members {
    const all = type.isUnion() ? type.types : [type];
    return dropUndefined ? all.filter((m) => (m.flags & ts.TypeFlags.Undefined) === 0) : all;
  }

  private isNull(type: ts.Type) {
    return (type.flags & (ts.TypeFlags.Null | ts.TypeFlags.Undefined)) !== 0;
  }

  private isOpen(type: ts.Type) {
    return (type.flags & (ts.TypeFlags.Any | ts.TypeFlags.Unknown)) !== 0;
  }

  // Compares one value's shape with the page's type of it.
  shape(where: string, shape: Shape, members: Members, direction: Direction) {
    if (shape === "any" || (typeof shape === "object" && "nullable" in shape && shape.nullable === "any")) return;
    if (members.some((m) => this.isOpen(m))) {
      // The page reads a value it does not look into; the page sending a
      // value of any kind is taken only by a host that takes any value.
      if (direction === "sent") this.say(where, `the page may send any value, the host takes ${brief(shape)}`);
      return;
    }
    const pageNull = members.some((m) => this.isNull(m));
    const rest = members.filter((m) => !this.isNull(m));
    if (typeof shape === "object" && "nullable" in shape) {
      if (direction === "read" && !pageNull)
        this.say(where, `the host may write null, the page's ${this.text(members)} has none`);
      if (rest.length > 0) this.value(where, shape.nullable, rest, direction);
      return;
    }
    if (shape === "null") {
      if (rest.length > 0 || (direction === "read" && !pageNull))
        this.say(where, `the host answers null, the page's type is ${this.text(members)}`);
      return;
    }
    if (direction === "sent" && pageNull) this.say(where, "the page may send null, the host requires a value");
    if (rest.length === 0) {
      this.say(where, `the page has only null for ${brief(shape)}`);
      return;
    }
    this.value(where, shape, rest, direction);
  }

  // A value that is not null against the page's members that are not null.
  private value(where: string, shape: Shape, members: Members, direction: Direction) {
    const all = (flags: ts.TypeFlags) => members.every((m) => (m.flags & flags) !== 0);
    if (shape === "integer" || shape === "number") {
      if (!all(ts.TypeFlags.NumberLike))
        this.say(where, `the host's ${shape} against the page's ${this.text(members)}`);
      return;
    }
    if (shape === "string") {
      if (!all(ts.TypeFlags.StringLike)) this.say(where, `the host's text against the page's ${this.text(members)}`);
      return;
    }
    if (shape === "boolean") {
      if (!all(ts.TypeFlags.BooleanLike))
        this.say(where, `the host's boolean against the page's ${this.text(members)}`);
      return;
    }
    if (typeof shape !== "object" || "nullable" in shape) {
      this.shape(where, shape, members, direction);
      return;
    }
    if (members.length !== 1) {
      this.say(where, `the host's ${brief(shape)} against the page's ${this.text(members)}`);
      return;
    }
    const type = members[0];
    if ("list" in shape) {
      if (!this.checker.isArrayType(type)) {
        this.say(where, `the host's list against the page's ${this.text(members)}`);
        return;
      }
      const element = this.checker.getTypeArguments(type as ts.TypeReference)[0];
      this.shape(`${where}[]`, shape.list, this.members(element, false), direction);
      return;
    }
    if ("map" in shape) {
      const index = this.checker.getIndexInfosOfType(type).find((i) => i.keyType.flags & ts.TypeFlags.String);
      if (!index || type.getProperties().length > 0) {
        this.say(where, `the host's map against the page's ${this.text(members)}`);
        return;
      }
      this.shape(`${where}{}`, shape.map, this.members(index.type, false), direction);
      return;
    }
    if (this.checker.isArrayType(type) || (type.flags & ts.TypeFlags.Object) === 0) {
      this.say(where, `the host's record ${shape.record} against the page's ${this.text(members)}`);
      return;
    }
    this.fields(
      where,
      shape.record,
      shape.fields.map((f) => ({ key: f.key, type: f.type, required: f.mark === "required" })),
      type,
      direction,
    );
  }

  // The keys of a record or of a command's argument object.
  fields(
    where: string,
    owner: string,
    fields: { key: string; type: Shape; required: boolean }[],
    type: ts.Type,
    direction: Direction,
  ) {
    const page = new Map(type.getProperties().map((p) => [p.name, p]));
    for (const field of fields) {
      const at = `${where}.${field.key}`;
      const property = page.get(field.key);
      page.delete(field.key);
      if (!property) {
        // A record the page reads may leave out what it does not look at;
        // an argument the host requires must be sent.
        if (direction === "sent" && field.required) this.say(at, "the host requires it, the page never sends it");
        continue;
      }
      const optional = (property.flags & ts.SymbolFlags.Optional) !== 0;
      if (direction === "sent" && optional && field.required)
        this.say(at, "the page may leave it out, the host requires it");
      this.shape(at, field.type, this.members(this.checker.getTypeOfSymbol(property), optional), direction);
    }
    for (const key of page.keys())
      this.say(
        `${where}.${key}`,
        direction === "read"
          ? `the page's type has it, ${owner} has not`
          : "the page sends it, the host reads no such argument",
      );
  }
}

function brief(shape: Shape): string {
  const text = JSON.stringify(shape);
  return text.length > 60 ? `${text.slice(0, 57)}...` : text;
}

function pageTable() {
  const file = resolve(process.cwd(), "src/commands/table.ts");
  const program = ts.createProgram([file], {
    strict: true,
    noEmit: true,
    skipLibCheck: true,
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
  });
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(file);
  if (!source) throw new Error(`${file} not found`);
  let table: ts.Type | undefined;
  let at: ts.Node = source;
  source.forEachChild((node) => {
    if (!ts.isVariableStatement(node)) return;
    for (const decl of node.declarationList.declarations) {
      if (ts.isIdentifier(decl.name) && decl.name.text === "nativeCommands") {
        table = checker.getTypeAtLocation(decl.name);
        at = decl;
      }
    }
  });
  if (!table) throw new Error("nativeCommands not found in table.ts");
  const entries = new Map<string, { args: ts.Type; result: ts.Type }>();
  for (const command of table.getProperties()) {
    const entry = checker.getTypeOfSymbolAtLocation(command, at);
    const part = (key: string) => checker.getTypeOfSymbol(entry.getProperty(key)!);
    entries.set(command.name, { args: part("args"), result: part("result") });
  }
  return { checker, entries };
}

describe("the command table's signatures", () => {
  it("match what the native side takes and answers", () => {
    expect(existsSync(host), `${host} is built`).toBe(true);
    const described: { commands: Described[] } = JSON.parse(
      execFileSync(host, ["--describe-commands"], { encoding: "utf8", maxBuffer: 64 << 20 }),
    );
    const { checker, entries } = pageTable();
    const comparison = new Comparison(checker);
    for (const command of described.commands) {
      const entry = entries.get(command.name);
      if (!entry) continue; // a command the page does not call
      const args = command.args.map((a) => ({
        key: a.key,
        type: a.type,
        required: !(typeof a.type === "object" && "nullable" in a.type),
      }));
      comparison.fields(command.name, command.name, args, entry.args, "sent");
      comparison.shape(`${command.name} →`, command.result, comparison.members(entry.result, false), "read");
    }
    expect(comparison.differences).toEqual([]);
  }, 60_000);
});
