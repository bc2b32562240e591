import { Loader2 } from "lucide-react";

export function Spinner({ className = "h-4 w-4" }: { className?: string }) {
  return <Loader2 aria-hidden className={`animate-spin ${className}`} />;
}

// The whole window while something needed first is still being read.
export function CentredSpinner() {
  return (
    <div role="status" aria-label="Loading" className="flex h-screen items-center justify-center">
      <Spinner className="h-8 w-8 text-accent" />
    </div>
  );
}
