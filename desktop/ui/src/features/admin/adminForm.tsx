// Pieces the administration pages' forms share.
import type { ReactNode } from "react";
import { Spinner } from "../../components/Spinner";

export const fieldClass =
  "w-full rounded-md border border-border bg-base px-3 py-2 text-sm focus:border-accent focus:outline-none";

export const primaryButton =
  "rounded-md bg-accent px-3 py-2 text-sm font-semibold text-inset hover:bg-accent-dim disabled:opacity-50";

export const plainButton = "rounded-md px-3 py-2 text-sm hover:bg-subtle";

export function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="block">
      <span className="mb-1 block text-sm font-medium">{label}</span>
      {children}
    </label>
  );
}

export function DialogButtons({ children }: { children: ReactNode }) {
  return <div className="mt-4 flex justify-end gap-2">{children}</div>;
}

// The page's one error place: a red box that the user may dismiss.
export function ErrorBanner({ text, onDismiss }: { text: string; onDismiss?(): void }) {
  if (!text) return null;
  return (
    <div
      role="alert"
      className="flex items-start justify-between gap-3 rounded-md border border-danger/40 bg-danger/10 p-3 text-sm text-danger"
    >
      <span>{text}</span>
      {onDismiss && (
        <button type="button" onClick={onDismiss} className="shrink-0 underline">
          Dismiss
        </button>
      )}
    </div>
  );
}

// A page's one line of error text, until the page is shown anew.
export function ErrorLine({ text }: { text: string }) {
  if (!text) return null;
  return (
    <p role="alert" className="text-sm text-danger">
      {text}
    </p>
  );
}

// What a page or table shows while its list loads.
export function PageSpinner() {
  return (
    <div role="status" aria-label="Loading" className="flex justify-center p-8">
      <Spinner className="h-6 w-6 text-accent" />
    </div>
  );
}
