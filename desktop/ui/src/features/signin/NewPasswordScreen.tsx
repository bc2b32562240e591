import { ShieldAlert } from "lucide-react";
import { useState, type FormEvent } from "react";
import { call, failureText } from "../../commands";
import { Spinner } from "../../components/Spinner";
import { minPasswordLength, newPasswordError } from "../../lib/passwordRules";

interface Props {
  username: string;
  onChanged(): void;
}

const field =
  "w-full rounded-md border border-border bg-base px-3 py-2 text-sm focus:border-accent focus:outline-none disabled:opacity-60";

export function NewPasswordScreen({ username, onChanged }: Props) {
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  // A field shorter than its minimum still holds the form back, but the
  // screen says why in its own words instead of the browser's bubble.
  function tooShort(e: FormEvent<HTMLInputElement>) {
    if (!e.currentTarget.validity.tooShort) return;
    e.preventDefault();
    setError(newPasswordError(current, next, confirmation) ?? "");
  }

  async function submit(e: FormEvent) {
    e.preventDefault();
    setError("");
    const broken = newPasswordError(current, next, confirmation);
    if (broken) return setError(broken);
    setBusy(true);
    try {
      await call("change_password", { currentPassword: current, newPassword: next });
      onChanged();
    } catch (err) {
      setError(failureText(err));
    } finally {
      setBusy(false);
    }
  }

  return (
    <main className="flex min-h-screen items-center justify-center bg-base p-4">
      <div className="w-full max-w-[28rem]">
        <div className="mb-6 flex flex-col items-center text-center">
          <ShieldAlert aria-hidden className="mb-3 h-12 w-12 text-amber-500" />
          <h1 className="text-2xl font-semibold">Set a new password</h1>
          <p className="text-sm text-ink-secondary">
            Your account <span className="font-mono">{username}</span> is using a temporary password. Choose a new one
            before continuing.
          </p>
        </div>
        <form onSubmit={submit} className="space-y-4 rounded-lg border border-border-subtle bg-surface p-6">
          {error && (
            <div role="alert" className="rounded-md border border-danger/40 bg-danger/10 p-3 text-sm text-danger">
              {error}
            </div>
          )}
          <label className="block">
            <span className="mb-1 block text-sm font-medium">Current password</span>
            <input
              name="current"
              type="password"
              className={field}
              value={current}
              onChange={(e) => setCurrent(e.target.value)}
              required
              autoFocus
              disabled={busy}
            />
          </label>
          <label className="block">
            <span className="mb-1 block text-sm font-medium">New password</span>
            <input
              name="new"
              type="password"
              className={field}
              value={next}
              onChange={(e) => setNext(e.target.value)}
              required
              minLength={minPasswordLength}
              onInvalid={tooShort}
              disabled={busy}
            />
            <span className="mt-1 block text-xs text-ink-tertiary">{`At least ${minPasswordLength} characters.`}</span>
          </label>
          <label className="block">
            <span className="mb-1 block text-sm font-medium">Confirm new password</span>
            <input
              name="confirm"
              type="password"
              className={field}
              value={confirmation}
              onChange={(e) => setConfirmation(e.target.value)}
              required
              minLength={minPasswordLength}
              onInvalid={tooShort}
              disabled={busy}
            />
          </label>
          <button
            type="submit"
            disabled={busy}
            className="flex w-full items-center justify-center gap-2 rounded-md bg-accent px-4 py-2 text-sm font-semibold text-inset hover:bg-accent-dim disabled:opacity-50"
          >
            {busy && <Spinner />}
            Update password
          </button>
        </form>
        <p className="mt-4 text-center text-xs text-ink-tertiary">
          After updating, you will be asked to sign in again with the new password.
        </p>
      </div>
    </main>
  );
}
