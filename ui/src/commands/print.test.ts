import { describe, expect, it, vi } from "vitest";

const invoke_command = vi.fn().mockResolvedValue(null);
vi.mock("../lib/invoke", () => ({ invoke_command: (...args: unknown[]) => invoke_command(...args) }));
const { save_pdf } = await import("./print");

describe("save_pdf", () => {
  it("sends the file's bytes as a plain list of numbers, which is what the core decodes", async () => {
    await save_pdf("/tmp/FAC-000001.pdf", new Uint8Array([0x25, 0x50, 0x44, 0x46, 0, 255]));
    const [, args] = invoke_command.mock.calls[0];
    expect(args).toEqual({ path: "/tmp/FAC-000001.pdf", bytes: [37, 80, 68, 70, 0, 255] });
    // A typed array would serialise as an object keyed "0", "1", …
    expect(JSON.stringify(args)).toBe('{"path":"/tmp/FAC-000001.pdf","bytes":[37,80,68,70,0,255]}');
  });
});
