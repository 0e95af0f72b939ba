// The product version as the build fills it into the pages and the injected script: CMake passes
// it in NUVEK_VERSION; run by hand, the tests read it from project() in the top CMakeLists.txt.
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const sourceDir = process.env.NUVEK_SOURCE_DIR || path.resolve(here, "../..");

function readVersion() {
    if (process.env.NUVEK_VERSION) return process.env.NUVEK_VERSION;
    const cmake = readFileSync(path.join(sourceDir, "CMakeLists.txt"), "utf8");
    const match = /project\(\s*nuvek\s+VERSION\s+([0-9.]+)/.exec(cmake);
    if (!match) throw new Error("CMakeLists.txt lacks project(nuvek VERSION ...)");
    return match[1];
}

export const productVersion = readVersion();
