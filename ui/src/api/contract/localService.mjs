// Node side of the contract tests, kept in plain JavaScript because the
// page's type check has no Node typings: starts the local service
// (test-service/server.js) in a temporary folder, speaks to its control
// port, and gives a fetch that trusts the service's throw-away CA and
// nothing else (certificates and host names are verified as always).
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { Agent, fetch as undiciFetch } from "undici";

const serverScript = fileURLToPath(new URL("../../../../test-service/server.js", import.meta.url));

// The first line the service prints: {httpsPort, controlPort, caFile}.
function readyLine(child) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const failed = (why) => {
      lines.close();
      reject(new Error(`the local service did not start: ${why}`));
    };
    lines.once("line", (line) => {
      lines.close();
      try {
        resolve(JSON.parse(line));
      } catch {
        failed(line);
      }
    });
    child.once("error", (error) => failed(error.message));
    child.once("exit", (code) => failed(`it exited with ${code}`));
  });
}

function controlRequest(port, method, path, body) {
  return new Promise((resolve, reject) => {
    const req = request({ host: "127.0.0.1", port, method, path }, (res) => {
      const pieces = [];
      res.on("data", (piece) => pieces.push(piece));
      res.on("end", () => {
        const text = Buffer.concat(pieces).toString("utf8");
        if (res.statusCode !== 200) reject(new Error(`control ${method} ${path}: ${res.statusCode} ${text}`));
        else resolve(JSON.parse(text));
      });
    });
    req.on("error", reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

export async function startLocalService() {
  const dir = mkdtempSync(join(tmpdir(), "velun-contract-"));
  // The service ends when its standard input closes, so it never outlives
  // the test run, even when the run is killed.
  const child = spawn(process.execPath, [serverScript, "--dir", dir, "--exit-with-stdin"], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  let ready;
  try {
    ready = await readyLine(child);
  } catch (error) {
    child.kill();
    rmSync(dir, { recursive: true, force: true });
    throw error;
  }
  const agent = new Agent({ connect: { ca: readFileSync(ready.caFile) } });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  return {
    baseUrl: `https://127.0.0.1:${ready.httpsPort}`,
    fetch: (input, init = {}) => undiciFetch(input, { ...init, dispatcher: agent }),
    control: (method, path, body) => controlRequest(ready.controlPort, method, path, body),
    async stop() {
      await agent.close();
      child.stdin.end();
      await exited;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
