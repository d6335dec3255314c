// Starting and stopping the assistants of the page one after another: the
// native session is one, so an opening must not overtake a closing.
// Touches: pure logic.

let chain: Promise<void> = Promise.resolve();

// Runs `work` after everything queued before it; its failure stays its own.
export function inPageChain<T>(work: () => Promise<T>): Promise<T> {
  const result = chain.then(work);
  chain = result.then(
    () => undefined,
    () => undefined,
  );
  return result;
}
