// Long dates as the platform's locale data writes them. The words are the
// test's own; the order and the separators between them are the platform's,
// which change between ICU versions ("Monday, 5 February" in ICU 72,
// "Monday 5 February" later), and the page shows what the platform gives.
export function longDate(locale: string, weekday: string, day: number, month: string): string {
  const sample = new Date(2024, 1, 5, 12);
  return new Intl.DateTimeFormat(locale, { weekday: "long", day: "numeric", month: "long" })
    .formatToParts(sample)
    .map((part) => {
      switch (part.type) {
        case "weekday":
          return weekday;
        case "day":
          return String(day);
        case "month":
          return month;
        default:
          return part.value;
      }
    })
    .join("");
}
