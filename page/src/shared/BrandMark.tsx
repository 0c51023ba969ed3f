/** The logo mark in its brand colours, one for each colour scheme (the
 *  style sheet shows the one that suits). Drawn inline: as an image each
 *  would be an SVG document of its own, parsed and laid out in a page of its
 *  own before the header can paint. */
const colours = {
  light: { body: "#1d1d1f", wing: "#f5a623", dot: "#ffc93c" },
  dark: { body: "#f5f5f7", wing: "#ffb340", dot: "#ffd766" },
} as const;

export function BrandMark({ scheme }: { scheme: keyof typeof colours }) {
  const c = colours[scheme];
  return (
    <svg className={`brand-mark ${scheme}`} viewBox="0 0 81 70" aria-hidden="true" focusable="false">
      <path d="M8 10 L30 10 L40.5 40 L51 10 L73 10 L49 62 L32 62 Z" fill={c.body} />
      <path d="M40.5 40 L51 10 L73 10 L56 47 Z" fill={c.wing} />
      <circle cx="40.5" cy="20" r="5" fill={c.dot} />
    </svg>
  );
}
