import { useCallback, useEffect, useRef, useState } from "react";
import { call } from "./call";
import { failureText } from "./failures";
import type { ArgsOf, Command, ResultOf } from "./table";

export interface CommandData<T> {
  // The last answer for the current arguments; undefined until one came.
  data: T | undefined;
  // The failure of the last request, as the screen shows it; "" after an answer.
  error: string;
  loading: boolean;
  // Asks again with the current arguments; settles when the answer is in.
  reload: () => Promise<void>;
  // Replaces the data in place, for an answer the screen already has in hand.
  setData: (next: T | ((old: T | undefined) => T)) => void;
}

interface Held<T> {
  key: string;
  data: T | undefined;
  error: string;
  loading: boolean;
}

// Loads `command` with `args` while the component is shown, again whenever the
// arguments change (compared by value). `null` arguments load nothing yet.
// Only the answer to the latest request lands: one that comes back after the
// arguments moved on (another repository chosen, another page) is dropped, so
// no screen shows one repository's data under another's name.
export function useCommand<C extends Command>(command: C, args: ArgsOf<C> | null): CommandData<ResultOf<C>> {
  type T = ResultOf<C>;
  const key = args === null ? "" : `${command}:${JSON.stringify(args)}`;
  const [held, setHeld] = useState<Held<T>>({ key, data: undefined, error: "", loading: args !== null });
  const latest = useRef({ request: 0, key, command, args });
  latest.current = { ...latest.current, key, command, args };

  const run = useCallback(async () => {
    const { key: forKey, command: name, args: sent } = latest.current;
    if (sent === null) return;
    const request = ++latest.current.request;
    const current = () => latest.current.request === request && latest.current.key === forKey;
    setHeld((old) =>
      old.key === forKey ? { ...old, loading: true } : { key: forKey, data: undefined, error: "", loading: true },
    );
    try {
      const data = await (call as (c: Command, a: unknown) => Promise<T>)(name, sent);
      if (current()) setHeld({ key: forKey, data, error: "", loading: false });
    } catch (e) {
      const error = failureText(e);
      if (current()) setHeld((old) => ({ ...old, error, loading: false }));
    }
  }, []);

  useEffect(() => {
    void run();
    return () => {
      latest.current.request++;
    };
  }, [key, run]);

  const setData = useCallback((next: T | ((old: T | undefined) => T)) => {
    setHeld((old) => ({
      ...old,
      data: typeof next === "function" ? (next as (old: T | undefined) => T)(old.data) : next,
    }));
  }, []);

  // Until the first request for new arguments is on its way, what is held
  // belongs to the old ones: never show it as theirs.
  if (held.key !== key) return { data: undefined, error: "", loading: args !== null, reload: run, setData };
  return { ...held, reload: run, setData };
}
