/**
 * A save rebuilds the screen, so the control that opened a dialog is gone by the time the dialog
 * closes. The opener names itself (data-focus-key) before the save; the rebuilt screen focuses the
 * control of that name again.
 */
let pending: string | null = null;

export function returnFocusTo(key: string): void {
  pending = key;
}

/** Focuses the named control once it exists; answers whether it did. */
export function restoreFocus(root: ParentNode = document): boolean {
  if (pending === null) return false;
  const target = [...root.querySelectorAll<HTMLElement>("[data-focus-key]")].find(
    (e) => e.dataset.focusKey === pending,
  );
  if (!target) return false;
  pending = null;
  target.focus();
  return true;
}

/**
 * For a dialog opened by code rather than by a trigger: its close hands the focus back to the
 * control that was focused when it was asked for.
 */
export function backToOpener(opener: HTMLElement | null) {
  return (e: Event) => {
    if (opener?.isConnected) {
      e.preventDefault();
      opener.focus();
    }
  };
}

export const focusedControl = () =>
  document.activeElement instanceof HTMLElement ? document.activeElement : null;
