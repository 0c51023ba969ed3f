/// <reference types="vitest/config" />
import react from "@vitejs/plugin-react";
import { createLogger, defineConfig } from "vite";

// Dates, midnight and the local clock times in the tests assume one fixed zone
// with daylight saving, whatever the machine is set to.
process.env.TZ = "Europe/Amsterdam";

// The brand font files are not part of this repository; their @font-face
// rules stay, and the browser falls back to the next font of the stack.
const logger = createLogger();
const missingFont = /\/fonts\/Switzer-[A-Za-z]+\.woff2 .*didn't resolve at build time/;
const warn = logger.warn.bind(logger);
const warnOnce = logger.warnOnce.bind(logger);
logger.warn = (message, options) => {
  if (!missingFont.test(message)) warn(message, options);
};
logger.warnOnce = (message, options) => {
  if (!missingFont.test(message)) warnOnce(message, options);
};

// The shell serves the page from a table of embedded files with fixed names:
// one document, one script, one style sheet, no chunks loaded later.
export default defineConfig({
  plugins: [react()],
  customLogger: logger,
  base: "/",
  build: {
    target: "es2022",
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    sourcemap: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: "assets/index.js",
        chunkFileNames: "assets/index.js",
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith(".css")) ? "assets/index.css" : "assets/[name][extname]",
      },
    },
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/testing/setup.ts"],
    restoreMocks: true,
    // The screen suites render the whole page in jsdom; on a machine busy
    // with builds the first render alone can take seconds.
    testTimeout: 30_000,
    // ctest runs one file per process, several at once: no shared results file.
    cache: false,
  },
});
