// Time and hour helpers shared by the timer, the bookings and the screens.
// "Round" is to the nearest whole number with halves toward +infinity, which
// is what Math.round does.

import { type Lang, localeFor } from "./i18n";

function pad2(n: number): string {
  return String(n).padStart(2, "0");
}

/** H+:MM:SS of whole seconds; hours are not capped. A negative span (the
 *  system clock set back below the start) shows as zero. */
export function formatClock(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  return `${pad2(hours)}:${pad2(minutes)}:${pad2(s % 60)}`;
}

const hourFormats = new Map<string, Intl.NumberFormat>();

export function formatHours(hours: number, lang: Lang): string {
  const locale = localeFor(lang);
  let format = hourFormats.get(locale);
  if (!format) {
    format = new Intl.NumberFormat(locale, {
      minimumFractionDigits: 2,
      maximumFractionDigits: 2,
      roundingMode: "halfExpand",
    });
    hourFormats.set(locale, format);
  }
  return format.format(hours);
}

export function formatHoursMinutes(hours: number): string {
  const m = Math.round(hours * 60);
  return `${Math.floor(m / 60)}:${pad2(((m % 60) + 60) % 60)}`;
}

export function roundTimerHours(seconds: number): number {
  if (seconds < 60) return 0.01;
  const minutes = Math.round(seconds / 60);
  return Math.round((minutes / 60) * 100) / 100;
}

export function roundToQuarter(x: number): number {
  return Math.round(x / 0.25) * 0.25;
}

const LEADING_NUMBER = /^\s*([+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?)/;

/** The leading decimal number of a text after its first comma became a
 *  point; null when there is none. */
export function leadingNumber(text: string): number | null {
  const match = LEADING_NUMBER.exec(text.replace(",", "."));
  if (!match?.[1]) return null;
  const value = Number(match[1]);
  return Number.isFinite(value) ? value : null;
}

export function parseHours(text: string): number | null {
  const x = leadingNumber(text);
  if (x === null || x <= 0) return null;
  const rounded = Math.round(x * 100) / 100;
  return Math.min(24, Math.max(0.01, rounded));
}

/** Epoch ms of 23:59:59.999 local time on a YYYY-MM-DD date; NaN when the
 *  text is no date. */
export function endOfDay(dayIso: string): number {
  const [y, m, d] = dayIso.split("-").map(Number);
  if (y === undefined || m === undefined || d === undefined) return Number.NaN;
  return new Date(y, m - 1, d, 23, 59, 59, 999).getTime();
}

export function formatTimeOfDay(epochMs: number): string {
  const at = new Date(epochMs);
  return `${pad2(at.getHours())}:${pad2(at.getMinutes())}`;
}

export function isoDateOf(epochMs: number): string {
  const at = new Date(epochMs);
  return `${String(at.getFullYear()).padStart(4, "0")}-${pad2(at.getMonth() + 1)}-${pad2(at.getDate())}`;
}

export function todayIso(now: number = Date.now()): string {
  return isoDateOf(now);
}

/** The timer's day written out (weekday, day of month, month) in the page's
 *  locale, taken at noon so no zone shift moves it to another day. */
export function formatStaleDate(dayIso: string, lang: Lang): string {
  const [y, m, d] = dayIso.split("-").map(Number);
  const noon = new Date(y ?? Number.NaN, (m ?? Number.NaN) - 1, d ?? Number.NaN, 12, 0, 0, 0);
  if (Number.isNaN(noon.getTime())) return dayIso;
  return new Intl.DateTimeFormat(localeFor(lang), { weekday: "long", day: "numeric", month: "long" }).format(noon);
}
