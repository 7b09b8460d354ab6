// In a browser, the program's own stand-in for the window's folder and file choosers: the page
// cannot see the disk of the computer where the program runs, so the user types the path there.
//   const folder = await ask_path({ title: "Choisir un dossier" });   // null: "Annuler"
// Like the window's native choosers, its texts are the shell's own and stay in French.
import { useState, type FormEvent } from "react";
import { createRoot } from "react-dom/client";
import { Dialog } from "./Dialog";

export const PATH_FIELD_LABEL = "Chemin sur l’ordinateur où MiravexBelvano fonctionne";

export interface PathRequest {
  title: string;
}

function PathDialog({ title, answer }: PathRequest & { answer(path: string | null): void }) {
  const [path, set_path] = useState("");
  const chosen = path.trim();
  const choose = (event: FormEvent) => {
    event.preventDefault();
    if (chosen !== "") answer(chosen);
  };
  return (
    <Dialog
      open
      title={title}
      size="small"
      onClose={() => answer(null)}
      footer={
        <>
          <button type="button" className="button button-ghost" onClick={() => answer(null)}>
            Annuler
          </button>
          <button type="submit" form="path-dialog-form" className="button button-primary" disabled={chosen === ""}>
            Choisir
          </button>
        </>
      }
    >
      <form id="path-dialog-form" className="path-dialog-form" onSubmit={choose}>
        <label className="path-dialog-field">
          <span>{PATH_FIELD_LABEL}</span>
          <input type="text" autoFocus spellCheck={false} autoComplete="off" dir="ltr" value={path} onChange={(e) => set_path(e.target.value)} />
        </label>
      </form>
    </Dialog>
  );
}

// The typed path (trimmed), or null when the user cancelled. One box at a time is all a screen
// asks for; each call draws its own.
export function ask_path(request: PathRequest): Promise<string | null> {
  return new Promise((settle) => {
    const host = document.createElement("div");
    document.body.appendChild(host);
    const root = createRoot(host);
    let answered = false;
    const answer = (path: string | null) => {
      if (answered) return;
      answered = true;
      settle(path);
      // Not from inside the click that answered: React finishes that event first.
      setTimeout(() => {
        root.unmount();
        host.remove();
      }, 0);
    };
    root.render(<PathDialog title={request.title} answer={answer} />);
  });
}
