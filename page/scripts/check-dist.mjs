// Checks a built page against what the shell's embedded file table expects:
// exactly these files with fixed names, no inline script, the brand font
// faces kept by path. Usage: node scripts/check-dist.mjs <dist dir>
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";

const dist = process.argv[2];
if (!dist) {
  console.error("usage: check-dist.mjs <dist dir>");
  process.exit(2);
}

const problems = [];
const expect = (ok, what) => {
  if (!ok) problems.push(what);
};

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [`/${relative(dist, path).split("\\").join("/")}`];
  });
}

const files = walk(dist).sort();
const wanted = ["/assets/index.css", "/assets/index.js", "/index.html", "/vark-mark-dark.svg", "/vark-mark.svg"];
expect(JSON.stringify(files) === JSON.stringify(wanted), `files are ${files.join(", ")}; wanted ${wanted.join(", ")}`);

const html = readFileSync(join(dist, "index.html"), "utf8");
const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
expect(scripts.length === 1, `one script element, found ${scripts.length}`);
expect(/type="module"/.test(scripts[0]?.[1] ?? "") && /src="\/assets\/index\.js"/.test(scripts[0]?.[1] ?? ""), "the script is the module /assets/index.js");
expect((scripts[0]?.[2] ?? "").trim() === "", "no inline script");
expect(/<link rel="stylesheet"[^>]*href="\/assets\/index\.css"/.test(html), "the style sheet is /assets/index.css");
expect(/<html lang="en">/.test(html), 'document language "en"');
expect(/<meta charset="UTF-8"/.test(html), "character set UTF-8");
expect(/<link rel="icon" type="image\/svg\+xml" href="\/vark-mark\.svg"/.test(html), "the light mark as icon");
expect(/<meta name="viewport" content="width=device-width, initial-scale=1\.0"/.test(html), "the viewport");
expect(/<title>Vark Timer<\/title>/.test(html), "the title");
expect(/<div id="root"><\/div>/.test(html), "one empty root element");

const css = readFileSync(join(dist, "assets/index.css"), "utf8");
for (const face of ["Regular", "Medium", "Semibold", "Bold"]) {
  expect(css.includes(`url(/fonts/Switzer-${face}.woff2)`) || css.includes(`url("/fonts/Switzer-${face}.woff2")`), `font face ${face} kept by path`);
}
expect((css.match(/@font-face/g) ?? []).length === 4, "four font faces");
expect(!/data:font|\.woff2?\b(?!\))/.test(css.replace(/url\("?\/fonts\/Switzer-[A-Za-z]+\.woff2"?\)/g, "")), "no other font source");

const js = readFileSync(join(dist, "assets/index.js"), "utf8");
expect(!/\bimport\(\s*["'`.]/.test(js), "no dynamic import in the script");

if (problems.length > 0) {
  for (const p of problems) console.error(`dist check: ${p}`);
  process.exit(1);
}
console.log(`dist check: ${files.length} files as expected`);
