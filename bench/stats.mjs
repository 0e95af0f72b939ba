// Medians, spreads and the table bench/compare.mjs prints.

export function quantile(values, q) {
    const sorted = [...values].filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
    if (sorted.length === 0) return NaN;
    const at = (sorted.length - 1) * q;
    const lo = Math.floor(at);
    const hi = Math.ceil(at);
    return sorted[lo] + (sorted[hi] - sorted[lo]) * (at - lo);
}

export const median = (values) => quantile(values, 0.5);

function fmt(v, digits) {
    return Number.isFinite(v) ? v.toFixed(digits) : "n/a";
}

// "median (p25-p75)" of one program's samples.
function cell(values, digits) {
    return `${fmt(median(values), digits)} (${fmt(quantile(values, 0.25), digits)}–${fmt(quantile(values, 0.75), digits)})`;
}

// rows: [{ name, unit, digits, host: [...], reference: [...], goal? (ratio), note? }]
export function table(rows) {
    const lines = [];
    const head = ["figure", "host median (IQR)", "reference median (IQR)", "ratio", "goal"];
    const body = rows.map((r) => {
        const ratio = median(r.host) / median(r.reference);
        const goal = r.goal === undefined ? "" : `≤ ${r.goal.toFixed(2)} ${ratio <= r.goal ? "met" : "OFF"}`;
        return [
            `${r.name} [${r.unit}]`,
            cell(r.host, r.digits),
            r.reference ? cell(r.reference, r.digits) : "—",
            r.reference ? fmt(ratio, 2) : "",
            r.goalText ?? goal,
        ];
    });
    const widths = head.map((h, i) => Math.max(h.length, ...body.map((b) => b[i].length)));
    const row = (cols) => cols.map((c, i) => c.padEnd(widths[i])).join("  ").trimEnd();
    lines.push(row(head), row(widths.map((w) => "-".repeat(w))));
    for (const b of body) lines.push(row(b));
    return lines.join("\n");
}
