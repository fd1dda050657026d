// One labelled user operation at a time; a request while one runs is dropped, not queued.
export interface RunnerHooks {
  begin(label: string): void;
  fail(failure: unknown): void;
  end(): void;
}

export interface Runner {
  readonly busy: boolean;
  start(label: string, work: () => Promise<unknown> | unknown): Promise<boolean>;
}

export function createRunner(hooks: () => RunnerHooks): Runner {
  let busy = false;
  return {
    get busy() {
      return busy;
    },
    async start(label, work) {
      if (busy) return false;
      // Set before anything is awaited, so two requests in one turn never both start.
      busy = true;
      hooks().begin(label);
      try {
        await work();
      } catch (failure) {
        hooks().fail(failure);
      } finally {
        busy = false;
        hooks().end();
      }
      return true;
    },
  };
}
