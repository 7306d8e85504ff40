/** A few paths of a larger set, and how many more there are. */
export function PathExamples({
  paths,
  more,
  moreText,
  testId,
}: {
  paths: string[];
  more: number;
  moreText: string;
  testId?: string;
}) {
  return (
    <>
      <ul data-testid={testId} className="mt-1 list-disc pl-5 font-mono text-xs">
        {paths.map((p) => (
          <li key={p} className="break-all">
            {p}
          </li>
        ))}
      </ul>
      {more > 0 && <p className="mt-1 text-text-secondary">{moreText}</p>}
    </>
  );
}
