// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { download_file } from "./download";

afterEach(() => {
  vi.useRealTimers();
});

describe("download_file", () => {
  it("clicks a link to the bytes under the given name and type, and lets the address go later", () => {
    vi.useFakeTimers();
    const blobs: Blob[] = [];
    const create = vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => {
      blobs.push(blob as Blob);
      return "blob:http://127.0.0.1/42";
    });
    const revoke = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
    const clicked: Array<{ name: string; href: string; attached: boolean }> = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push({ name: this.download, href: this.href, attached: this.isConnected });
    });
    download_file(new Uint8Array([0x25, 0x50, 0x44, 0x46]), "FAC-2026-0042.pdf", "application/pdf");
    expect(clicked).toEqual([{ name: "FAC-2026-0042.pdf", href: "blob:http://127.0.0.1/42", attached: true }]);
    expect(document.querySelector("a")).toBeNull();
    expect(create).toHaveBeenCalledTimes(1);
    expect(blobs[0].type).toBe("application/pdf");
    expect(blobs[0].size).toBe(4);
    expect(revoke).not.toHaveBeenCalled();
    vi.advanceTimersByTime(60_000);
    expect(revoke).toHaveBeenCalledWith("blob:http://127.0.0.1/42");
  });

  it("fails with a text that names the file when the browser refuses", () => {
    vi.spyOn(URL, "createObjectURL").mockImplementation(() => {
      throw new DOMException("Quota exceeded", "QuotaExceededError");
    });
    expect(() => download_file("\ufeffa,b", "depenses-2026-03-10.csv", "text/csv;charset=utf-8")).toThrow(
      "Le navigateur a refusé le téléchargement de depenses-2026-03-10.csv : QuotaExceededError: Quota exceeded",
    );
  });
});
