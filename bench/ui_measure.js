// In-page timings for the browse benchmark, run in the real window through WebDriver's
// execute_async_script: arguments are the large folder, the small folder, the number of rounds
// and the callback; it runs after page_timing.js.
const [big, small, rounds, done] = arguments;
const bridge = window.__VELLMAR__;
const localPane = () => document.querySelector('section.file-pane[aria-label="Local files"]');
const countText = () => localPane()?.querySelector(".pane-footer span")?.textContent ?? "";
const pathText = () => localPane()?.querySelector(".path")?.textContent ?? "";
const place = (label) =>
  [...document.querySelectorAll(".sidebar button")].find((b) => b.textContent.trim() === label);

async function open(path, count) {
  const start = performance.now();
  place(base(path)).click();
  await until(() => pathText() === path && countText() === `${count} items`);
  await painted();
  return performance.now() - start;
}

function setSearch(text) {
  const input = document.querySelector('input[aria-label="Find in both panes"]');
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, text);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

(async () => {
  try {
    const bigCount = (await bridge.invoke("list_local", { path: big })).length;
    const smallCount = (await bridge.invoke("list_local", { path: small })).length;
    const trips = [];
    const opens = [];
    for (let i = 0; i < rounds; i++) {
      let t = performance.now();
      await bridge.invoke("list_local", { path: big });
      trips.push(performance.now() - t);
      await open(small, smallCount);
      opens.push(await open(big, bigCount));
    }
    const keys = [];
    const renders = [];
    const word = "file-0999";
    for (let r = 0; r < Math.max(1, rounds / 3); r++) {
      for (let i = 1; i <= word.length; i++) {
        const t = performance.now();
        setSearch(word.slice(0, i));
        renders.push(performance.now() - t);
        await painted();
        keys.push(performance.now() - t);
      }
      setSearch("");
      await painted();
    }
    done({ bigCount, trips, opens, keys, renders });
  } catch (error) {
    done({ error: String(error) });
  }
})();
