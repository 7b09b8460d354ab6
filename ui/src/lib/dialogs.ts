// The window's own confirmation and prompt boxes, awaited like any other step of an action:
//   if (!(await confirm_action("Supprimer ce client ?"))) return;
//   const answer = await prompt_text("Tapez SUPPRIMER pour confirmer");
// Native boxes keep every confirmation in the same place for the user and for the browser tests.

export function confirm_action(text: string): Promise<boolean> {
  return Promise.resolve(window.confirm(text));
}

// The typed text, or null when the user cancelled.
export function prompt_text(text: string, default_value = ""): Promise<string | null> {
  return Promise.resolve(window.prompt(text, default_value));
}
