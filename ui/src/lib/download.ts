// A file handed to the browser, which saves it under `name` as it saves any download: the CSV
// exports everywhere, and in a browser every file the window would save through its dialog.
import { error_display_text } from "./invoke";

// The address stays valid a while: a browser may still be reading it after the click returns.
const ADDRESS_LIFETIME_MS = 60_000;

export function download_file(content: BlobPart, name: string, type: string): void {
  try {
    const url = URL.createObjectURL(new Blob([content], { type }));
    const link = document.createElement("a");
    link.href = url;
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), ADDRESS_LIFETIME_MS);
  } catch (failure) {
    throw new Error(`Le navigateur a refusé le téléchargement de ${name} : ${error_display_text(failure)}`);
  }
}
