// Shared by the in-page timing scripts of the benchmarks, which are run after it as one script.
// "Painted" is the first task after the frame that shows a change.
const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
const base = (p) => p.split("/").filter(Boolean).pop();

// Resolves once `check` holds, looking again at every change of the page.
function until(check) {
  return new Promise((resolve) => {
    if (check()) return resolve();
    const observer = new MutationObserver(() => {
      if (check()) {
        observer.disconnect();
        resolve();
      }
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
}

