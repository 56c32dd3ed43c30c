// The rows of the page-frames table from the runs' frame intervals (one JSON line per run):
// per folder size and direction, the longest frame and the share within budget, median over the
// pairs, ours beside the reference, and the per-pair ratio of the longest frames.
//   node page_frames_table.mjs RUNS.jsonl SIZE_MIB   ->  name|ours|reference|ratio|pairs lines
import fs from "node:fs";

// The page's clock counts whole milliseconds: a frame on time at 60 Hz (16.7 ms) reads as 16 or 17.
const BUDGET_MS = 17;
const [file, sizeMib] = process.argv.slice(2);
const runs = fs.readFileSync(file, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l));

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};
const figures = (r) => ({
  longest: r.gaps.length ? Math.max(...r.gaps) : r.span,
  within: r.gaps.length ? r.gaps.filter((g) => g <= BUDGET_MS).length / r.gaps.length : 0,
  // The share within budget means something only when both sides draw at the display's pace: a
  // page drawing extra short frames in between would count them all as on time.
  rate: r.span > 0 ? (r.gaps.length * 1000) / r.span : 0,
  // What a viewer sees as a stutter: the 60 Hz ticks a frame overran, as such.
  missed: r.span > 0 ? (r.gaps.reduce((n, g) => n + Math.max(0, Math.round(g / 16.67) - 1), 0) * 1000) / r.span : 0,
  timedOut: r.timedOut,
});

const keys = [...new Set(runs.map((r) => `${r.rows}|${r.direction}`))];
for (const key of keys) {
  const [rows, direction] = key.split("|");
  const mine = runs.filter((r) => `${r.rows}|${r.direction}` === key);
  const pairs = [...new Set(mine.map((r) => r.pair))];
  const ours = [];
  const ref = [];
  const ratios = [];
  for (const p of pairs) {
    const o = mine.find((r) => r.pair === p && r.kind === "ours");
    const f = mine.find((r) => r.pair === p && r.kind === "reference");
    if (!o || !f) continue;
    ours.push(figures(o));
    ref.push(figures(f));
    ratios.push(figures(f).longest / figures(o).longest);
  }
  if (!ours.length) continue;
  const late = ours.filter((x) => x.timedOut).length;
  const ms = (v) => `${Math.round(v)} ms`;
  const pct = (v) => `${(v * 100).toFixed(1)} %`;
  const name = `${direction} ${sizeMib} MiB, ${rows} rows`;
  const ratio = `${median(ratios).toFixed(2)} (${Math.min(...ratios).toFixed(2)}..${Math.max(...ratios).toFixed(2)})`;
  const note = late ? ` (${late} cut at the limit)` : "";
  console.log(`${name}: longest frame|${ms(median(ours.map((x) => x.longest)))}${note}|idle page ${ms(median(ref.map((x) => x.longest)))}|${ratio}|${ours.length}`);
  console.log(`  frames within 16.7 ms|${pct(median(ours.map((x) => x.within)))}|idle page ${pct(median(ref.map((x) => x.within)))}||${ours.length}`);
  console.log(`  frames a second|${median(ours.map((x) => x.rate)).toFixed(1)}|idle page ${median(ref.map((x) => x.rate)).toFixed(1)}||${ours.length}`);
  console.log(`  60 Hz ticks missed a second|${median(ours.map((x) => x.missed)).toFixed(2)}|idle page ${median(ref.map((x) => x.missed)).toFixed(2)}||${ours.length}`);
  // After our download the folder is listed again; the reference lists nothing, so the idle
  // page's longest frame stands beside it for scale.
  const relists = pairs.map((p) => mine.find((r) => r.pair === p && r.kind === "ours")).filter((r) => r?.after?.length);
  if (relists.length)
    console.log(`  then listed again: longest frame|${ms(median(relists.map((r) => Math.max(...r.after))))}|idle page ${ms(median(ref.map((x) => x.longest)))}||${relists.length}`);
}
