/**
 * A section with unsaved changes may stop the user from leaving it: it is asked first, and
 * answers true when it takes over (it calls `leave` itself once the user agrees).
 */
export type LeaveGuard = (leave: () => void) => boolean;

let current: LeaveGuard | null = null;

/** Sets the guard; the function returned removes it again. */
export function setLeaveGuard(guard: LeaveGuard): () => void {
  current = guard;
  return () => {
    if (current === guard) current = null;
  };
}

/** Leaves at once unless the guard takes over. */
export function tryLeave(leave: () => void): void {
  if (current?.(leave)) return;
  leave();
}
