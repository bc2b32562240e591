// The plain build output panel the bench measures the product's beside: the
// same event, the same line colours and the same keep-at-the-end, but a
// render for every line event and every line in the DOM. Bundled by
// build_output_bench.mjs into a page of its own; never part of the product.
import { useEffect, useLayoutEffect, useReducer, useRef } from "react";
import { createRoot } from "react-dom/client";
import { listenEvent } from "../src/commands/bridge";
import type { UeBuildOutput } from "../src/commands/records";
import { lineTone, type LineTone } from "../src/features/workspace/unreal/unrealTexts";

const toneClass: Record<LineTone, string> = {
  error: "font-bold text-red-600 dark:text-red-400",
  warning: "text-yellow-600 dark:text-yellow-400",
  success: "font-bold text-green-600 dark:text-green-400",
  normal: "text-ink-primary",
};

function PlainBuildOutput() {
  // Kept in a ref so that a line costs a render, not a copy of the list.
  const lines = useRef<string[]>([]);
  const [, lineArrived] = useReducer((n: number) => n + 1, 0);
  const scroller = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const stop = listenEvent<UeBuildOutput>("ue-build-output", ({ payload }) => {
      lines.current.push(
        payload.stream === "exit" ? `\n--- Process exited with code ${payload.data} ---` : payload.data,
      );
      lineArrived();
    });
    return () => void stop.then((s) => s());
  }, []);
  useLayoutEffect(() => {
    const box = scroller.current;
    if (box) box.scrollTop = box.scrollHeight;
  });
  return (
    <section aria-label="Build Output" className="border-b border-border-subtle bg-inset">
      <div
        ref={scroller}
        data-testid="build-lines"
        className="overflow-auto px-3 pb-2 font-mono text-xs leading-[18px]"
        style={{ height: "16rem" }}
      >
        {lines.current.map((line, i) => {
          const tone = lineTone(line);
          return (
            <div key={i} data-line={i} className={`whitespace-pre-wrap break-all ${toneClass[tone]}`}>
              {line}
            </div>
          );
        })}
      </div>
    </section>
  );
}

createRoot(document.getElementById("root")!).render(<PlainBuildOutput />);
