import { screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { KEYS } from "../lib/storage";
import { report, startApp } from "../test/app";

function welcome() {
  return startApp(
    { "plugin:dialog|open": () => "/home/me/first.zip", inspect_archive: () => report([]) },
    { welcomeSeen: false },
  );
}

describe("welcome dialog", () => {
  it("offers two choices, the first focused, each named by its heading", () => {
    welcome();
    const dialog = screen.getByRole("dialog", { name: "What would you like to do first?" });
    expect(dialog).toHaveTextContent(
      "Vellmar Free works without an account. Inspect an archive here or connect directly to your server.",
    );
    const open = within(dialog).getByRole("button", { name: "Open an archive" });
    expect(open).toHaveFocus();
    expect(open).toHaveTextContent("Check its contents before extracting.");
    expect(within(dialog).getByRole("button", { name: "Connect to a server" })).toHaveTextContent(
      "Browse and transfer files over SFTP.",
    );
  });

  it("“Open an archive” records the flag, shows Archives and inspects the picked file", async () => {
    const { user, shell } = welcome();
    await user.click(screen.getByRole("button", { name: "Open an archive" }));
    expect(localStorage.getItem(KEYS.welcome)).toBe("1");
    expect(screen.getByRole("button", { name: "Archives" })).toHaveAttribute("aria-current", "page");
    expect(await screen.findByRole("heading", { name: "first.zip" })).toBeInTheDocument();
    expect(shell.calls("plugin:dialog|open")[0]).toMatchObject({ options: { filters: [{ name: "ZIP and TAR archives" }] } });
  });

  it("“Connect to a server” records the flag and opens the connect dialog", async () => {
    const { user } = welcome();
    await user.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Connect to a server" }));
    expect(localStorage.getItem(KEYS.welcome)).toBe("1");
    expect(screen.getByRole("dialog")).toHaveTextContent("Connect to a server");
    expect(screen.getByLabelText("Host")).toBeInTheDocument();
  });

  it("“Browse local files” records the flag and leaves the view as it was", async () => {
    const { user } = welcome();
    await user.click(screen.getByRole("button", { name: "Browse local files" }));
    expect(localStorage.getItem(KEYS.welcome)).toBe("1");
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(screen.getByRole("button", { name: "Files" })).toHaveAttribute("aria-current", "page"));
  });
});
