// The page's answer to the native quit question: asks the user, stops the
// running work when they agree, and replies. One question at a time.
// Touches: pure logic.

export interface Disposable {
  dispose(): Promise<void> | void;
}

export interface QuitHandlerDeps {
  // What has to stop before the application exits, if anything.
  engine: () => Disposable | null | undefined;
  ask: () => Promise<boolean>;
  reply: (id: unknown, accepted: boolean) => Promise<unknown>;
  report: () => void;
}

export function quitHandler({ engine, ask, reply, report }: QuitHandlerDeps): (id: unknown) => Promise<void> {
  let handling = false;
  return async (id) => {
    if (handling) return;
    handling = true;
    try {
      if (!(await ask())) {
        await reply(id, false);
        return;
      }
      try {
        await engine()?.dispose();
      } catch {
        // The exit goes on: what could not stop is cut off by it.
        report();
      }
      await reply(id, true);
    } catch {
      report();
    } finally {
      handling = false;
    }
  };
}
