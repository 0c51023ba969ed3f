import { describe, expect, it } from "vitest";
import { longDate } from "./testing/dates";
import {
  endOfDay,
  formatClock,
  formatHours,
  formatHoursMinutes,
  formatStaleDate,
  formatTimeOfDay,
  parseHours,
  roundTimerHours,
  roundToQuarter,
  todayIso,
} from "./time";

// The suite runs in Europe/Amsterdam (see vite.config.ts), a zone with
// daylight saving, so the local-date helpers are tested across its changes.

describe("formatClock", () => {
  it.each([
    [0, "00:00:00"],
    [59, "00:00:59"],
    [3_599, "00:59:59"],
    [3_661, "01:01:01"],
    [86_400, "24:00:00"],
    [360_000, "100:00:00"],
    [-5, "00:00:00"],
  ])("%i s is %s", (seconds, text) => {
    expect(formatClock(seconds)).toBe(text);
  });
});

describe("roundTimerHours and formatHoursMinutes", () => {
  it.each([
    [0, 0.01, "0:01"],
    [40, 0.01, "0:01"],
    [59, 0.01, "0:01"],
    [60, 0.02, "0:01"],
    [89, 0.02, "0:01"],
    [90, 0.03, "0:02"],
    [1_800, 0.5, "0:30"],
    [86_429, 24, "24:00"],
    [86_430, 24.02, "24:01"],
  ])("%i s rounds to %f h, shown as %s", (seconds, hours, hm) => {
    expect(roundTimerHours(seconds)).toBe(hours);
    expect(formatHoursMinutes(roundTimerHours(seconds))).toBe(hm);
  });

  it.each([
    [0.0833, "0:05"],
    [1.5, "1:30"],
    [12, "12:00"],
    [1.75, "1:45"],
    [0, "0:00"],
  ])("formatHoursMinutes(%f) is %s", (hours, text) => {
    expect(formatHoursMinutes(hours)).toBe(text);
  });
});

describe("formatHours", () => {
  it.each([
    [1.5, "nl", "1,50"],
    [1.5, "en", "1.50"],
    [0.01, "nl", "0,01"],
    [24.02, "en", "24.02"],
    [1234.5, "nl", "1.234,50"],
    [1234.5, "en", "1,234.50"],
    [0.125, "en", "0.13"],
    [2.675, "en", "2.68"],
  ] as const)("%f in %s is %s", (hours, lang, text) => {
    expect(formatHours(hours, lang)).toBe(text);
  });
});

describe("parseHours", () => {
  it.each([
    ["1,5", 1.5],
    ["1.5", 1.5],
    ["1,5,5", 1.5],
    ["0,004", 0.01],
    ["0.005", 0.01],
    ["1.005", 1],
    ["25", 24],
    ["24.02", 24],
    ["2 uur", 2],
    ["  3", 3],
    [".75", 0.75],
    ["0", null],
    ["-2", null],
    ["−2", null],
    ["", null],
    ["abc", null],
    ["uur 2", null],
    ["Infinity", null],
  ])("%j gives %s", (text, hours) => {
    expect(parseHours(text)).toBe(hours);
  });
});

describe("roundToQuarter", () => {
  it.each([
    [1.55, 1.5],
    [0.375, 0.5],
    [0.125, 0.25],
    [0.1, 0],
    [23.9, 24],
  ])("%f gives %f", (x, expected) => {
    expect(roundToQuarter(x)).toBe(expected);
  });
});

describe("local dates and times", () => {
  it.each([
    ["2026-03-14", "2026-03-14T23:59:59.999+01:00"],
    ["2026-07-01", "2026-07-01T23:59:59.999+02:00"],
    ["2026-03-29", "2026-03-29T23:59:59.999+02:00"],
    ["2026-10-25", "2026-10-25T23:59:59.999+01:00"],
  ])("endOfDay(%s) is the last millisecond of that local day", (day, iso) => {
    expect(endOfDay(day)).toBe(Date.parse(iso));
  });

  it("endOfDay of a text that is no date is NaN", () => {
    expect(endOfDay("gisteren")).toBeNaN();
  });

  it.each([
    ["2026-01-05T08:07:59+01:00", "08:07"],
    ["2026-01-05T23:59:00+01:00", "23:59"],
    ["2026-07-05T00:00:00+02:00", "00:00"],
  ])("formatTimeOfDay(%s) is %s", (iso, text) => {
    expect(formatTimeOfDay(Date.parse(iso))).toBe(text);
  });

  it.each([
    ["2026-01-05T00:00:00+01:00", "2026-01-05"],
    ["2026-01-04T23:59:59.999+01:00", "2026-01-04"],
    ["2026-01-04T23:30:00Z", "2026-01-05"],
    ["0999-12-31T12:00:00Z", "0999-12-31"],
  ])("todayIso at %s is %s", (iso, day) => {
    expect(todayIso(Date.parse(iso))).toBe(day);
  });

  it.each([
    ["2024-02-05", "nl", longDate("nl-NL", "maandag", 5, "februari")],
    ["2024-02-05", "en", longDate("en-GB", "Monday", 5, "February")],
  ] as const)("the stale day %s in %s reads %s", (day, lang, text) => {
    expect(formatStaleDate(day, lang)).toBe(text);
  });
});
