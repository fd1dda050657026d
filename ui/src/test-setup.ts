import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach, beforeAll } from "vitest";
import { preloadViews } from "./views";

// Answers of the fake core arrive after a few renders; on a loaded two-core machine that can take
// longer than Testing Library's one second.
configure({ asyncUtilTimeout: 10_000 });

// jsdom has the dialog element but not its modal methods.
if (typeof HTMLDialogElement !== "undefined" && !HTMLDialogElement.prototype.showModal) {
  HTMLDialogElement.prototype.showModal = function showModal(this: HTMLDialogElement) {
    this.setAttribute("open", "");
  };
  HTMLDialogElement.prototype.close = function close(this: HTMLDialogElement) {
    this.removeAttribute("open");
    this.dispatchEvent(new Event("close"));
  };
}

// matchMedia is absent in jsdom; tests that need a dark desktop replace it.
if (!window.matchMedia) {
  window.matchMedia = ((query: string) => ({
    matches: false,
    media: query,
    onchange: null,
    addEventListener() {},
    removeEventListener() {},
    addListener() {},
    removeListener() {},
    dispatchEvent: () => false,
  })) as unknown as typeof window.matchMedia;
}

// The tests read each view the moment it is shown, as the window does once its code is in; the
// loading on first use has its own tests.
beforeAll(() => preloadViews());

afterEach(() => {
  cleanup();
  localStorage.clear();
  delete window.__VELLMAR__;
});
