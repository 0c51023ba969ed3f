/** The logo mark drawn in the current text colour, for the empty list. */
export function EmptyMark() {
  return (
    <svg viewBox="0 0 81 70" aria-hidden="true" focusable="false">
      <path d="M8 10 L30 10 L40.5 40 L51 10 L73 10 L49 62 L32 62 Z" fill="currentColor" />
      <path d="M40.5 40 L51 10 L73 10 L56 47 Z" fill="currentColor" />
      <circle cx="40.5" cy="20" r="5" fill="currentColor" />
    </svg>
  );
}
