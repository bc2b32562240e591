import { invokeCommand } from "./bridge";
import type { ArgsOf, Command, ResultOf } from "./table";

type Rest<C extends Command> = keyof ArgsOf<C> extends never ? [] : [args: ArgsOf<C>];

// Runs a command of the table with its typed arguments.
export function call<C extends Command>(command: C, ...args: Rest<C>): Promise<ResultOf<C>> {
  return invokeCommand<ResultOf<C>>(command, (args[0] ?? {}) as Record<string, unknown>);
}
