// The engine tool run's output and the banner of its result. The panel reads
// the lines once per frame and renders only the blocks of lines in view, so a
// tool that prints as fast as it can keeps the window responsive.
import { useVirtualizer } from "@tanstack/react-virtual";
import { CheckCircle2, X, XCircle } from "lucide-react";
import { memo, useLayoutEffect, useRef, useSyncExternalStore } from "react";
import { Spinner } from "../../../components/Spinner";
import type { BuildOutput } from "./buildOutput";
import { lineTone, type Banner, type LineTone } from "./unrealTexts";

const toneClass: Record<LineTone, string> = {
  error: "font-bold text-red-600 dark:text-red-400",
  warning: "text-yellow-600 dark:text-yellow-400",
  success: "font-bold text-green-600 dark:text-green-400",
  normal: "text-ink-primary",
};

// 16 rem at the default font size; one row of the monospaced text.
const bodyHeight = 256;
const rowHeight = 18;
// The virtualiser places blocks of this many lines, each measured as a whole:
// its work on every new batch grows with the blocks, not with the lines, and
// only the last block renders again as lines arrive.
const blockLines = 64;

// Lines `from` up to `to` of `lines`; a full block never changes, so it is
// rendered once for the run (the list is only appended to until the next run
// replaces it).
const LineBlock = memo(function LineBlock({ lines, from, to }: { lines: readonly string[]; from: number; to: number }) {
  const rows = [];
  for (let i = from; i < to; i++) {
    const tone = lineTone(lines[i]);
    rows.push(
      <div key={i} data-line={i} data-tone={tone} className={`whitespace-pre-wrap break-all ${toneClass[tone]}`}>
        {lines[i]}
      </div>,
    );
  }
  return rows;
});

export function BuildOutputPanel({
  output,
  building,
  stopping,
  failed,
  onStop,
  onClose,
}: {
  output: BuildOutput;
  building: boolean;
  stopping: boolean;
  failed: boolean;
  onStop(): void;
  onClose(): void;
}) {
  const version = useSyncExternalStore(output.subscribe, output.getVersion);
  const lines = output.lines;
  const scroller = useRef<HTMLDivElement>(null);
  const blocks = Math.ceil(lines.length / blockLines);
  const virtualizer = useVirtualizer({
    count: blocks,
    getScrollElement: () => scroller.current,
    // One row a line until the block is drawn and measured.
    estimateSize: (b) => rowHeight * (Math.min(lines.length, (b + 1) * blockLines) - b * blockLines),
    overscan: 1,
    initialRect: { width: 0, height: bodyHeight },
  });
  // Kept at the end whenever lines arrive.
  useLayoutEffect(() => {
    if (blocks > 0) virtualizer.scrollToIndex(blocks - 1, { align: "end" });
  }, [version, blocks, virtualizer]);

  const state = building
    ? { text: "Running...", tone: "text-yellow-600 dark:text-yellow-400" }
    : failed
      ? { text: "Build Failed", tone: "text-red-600 dark:text-red-400" }
      : lines.length > 0
        ? { text: "Success", tone: "text-green-600 dark:text-green-400" }
        : null;

  return (
    <section aria-label="Build Output" className="border-b border-border-subtle bg-subtle">
      <div className="flex items-center gap-2 px-3 py-1.5 text-sm">
        {building && <Spinner />}
        <h3 className="font-semibold">Build Output</h3>
        {state && (
          <span data-testid="build-state" className={`text-xs font-semibold ${state.tone}`}>
            {state.text}
          </span>
        )}
        <div className="flex-1" />
        {building && (
          <button
            type="button"
            disabled={stopping}
            onClick={onStop}
            className="rounded-md bg-red-600 px-2 py-0.5 text-xs font-semibold text-white hover:bg-red-700 disabled:opacity-60"
          >
            {stopping ? "Stopping..." : "Stop"}
          </button>
        )}
        <button
          type="button"
          aria-label="Close build output"
          onClick={onClose}
          className="rounded p-0.5 hover:bg-subtle"
        >
          <X aria-hidden className="h-3.5 w-3.5" />
        </button>
      </div>
      <div
        ref={scroller}
        data-testid="build-lines"
        className="overflow-auto px-3 pb-2 font-mono text-xs leading-[18px]"
        style={{ maxHeight: "16rem", height: lines.length > 0 ? "16rem" : undefined }}
      >
        {lines.length === 0 ? (
          <p className="text-ink-tertiary">Waiting for output...</p>
        ) : (
          <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
            {virtualizer.getVirtualItems().map((block) => (
              <div
                key={block.index}
                ref={virtualizer.measureElement}
                data-index={block.index}
                className="absolute left-0 top-0 w-full"
                style={{ transform: `translateY(${block.start}px)` }}
              >
                <LineBlock
                  lines={lines}
                  from={block.index * blockLines}
                  to={Math.min(lines.length, (block.index + 1) * blockLines)}
                />
              </div>
            ))}
          </div>
        )}
      </div>
    </section>
  );
}

export function BuildBanner({
  banner,
  outputShown,
  onShowOutput,
  onDismiss,
}: {
  banner: Banner;
  outputShown: boolean;
  onShowOutput(): void;
  onDismiss(): void;
}) {
  const success = banner.type === "success";
  const Icon = success ? CheckCircle2 : XCircle;
  return (
    <div
      role="status"
      aria-live="polite"
      data-testid="build-banner"
      data-type={banner.type}
      className={`flex items-center gap-2 px-4 py-2 text-sm font-bold uppercase text-white ${
        success ? "bg-green-600" : "bg-red-600"
      }`}
    >
      <Icon aria-hidden className="h-4 w-4" />
      <span className="flex-1">{banner.text}</span>
      {!outputShown && (
        <button type="button" onClick={onShowOutput} className="rounded bg-white/20 px-2 py-0.5 text-xs normal-case">
          Show output
        </button>
      )}
      <button type="button" onClick={onDismiss} className="rounded bg-white/20 px-2 py-0.5 text-xs normal-case">
        Dismiss
      </button>
    </div>
  );
}
