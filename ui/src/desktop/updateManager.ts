// The periodic update check. There is no update service to ask yet, so
// starting it schedules nothing; the stop function it returns is safe to
// call at any time.
// Touches: nothing.

export const updateManager = {
  start(disabled: boolean): () => void {
    void disabled;
    return () => {};
  },
};
