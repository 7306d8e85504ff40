export function LoadingScreen() {
  return (
    <div
      role="status"
      className="fixed inset-0 z-[60] flex items-center justify-center bg-surface-primary text-text-primary"
    >
      Loading...
    </div>
  );
}
