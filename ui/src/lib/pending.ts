// One click, one command: a button that saves, validates or issues stays disabled from the click
// until its command has answered.
//   const save = use_command_mutation({ mutationFn: … });   <button disabled={save.isPending} …>
//   const call = use_pending_call();   call.run(() => create_…(input));   <button disabled={call.pending} …>
// The query library raises its own pending flag only once its observers are told, a moment after
// the call has started, and a screen drawn in between still offers the button: the second click of
// a double-click, or Enter pressed twice, ran the command again. The guard here is set during the
// click itself, and the flag it raises is drawn before the next event is handled.
import { useMutation, type DefaultError, type UseMutationOptions, type UseMutationResult } from "@tanstack/react-query";
import { useCallback, useRef, useState } from "react";

export interface PendingCall {
  pending: boolean;
  // Runs `call` unless one started here has not answered yet (then answers undefined at once).
  run<T>(call: () => Promise<T>): Promise<T | undefined>;
}

export function use_pending_call(): PendingCall {
  const running = useRef(false);
  const [pending, set_pending] = useState(false);
  const run = useCallback(async <T,>(call: () => Promise<T>): Promise<T | undefined> => {
    if (running.current) return undefined;
    running.current = true;
    set_pending(true);
    try {
      return await call();
    } finally {
      running.current = false;
      set_pending(false);
    }
  }, []);
  return { pending, run };
}

// useMutation whose `mutate` is refused while an earlier one has not answered, and whose
// `isPending` holds from the call on. Failures still reach `onError`.
export function use_command_mutation<TData = unknown, TError = DefaultError, TVariables = void, TContext = unknown>(
  options: UseMutationOptions<TData, TError, TVariables, TContext>,
): UseMutationResult<TData, TError, TVariables, TContext> {
  const mutation = useMutation(options);
  const call = use_pending_call();
  const { mutateAsync } = mutation;
  const { run } = call;
  type Mutate = UseMutationResult<TData, TError, TVariables, TContext>["mutate"];
  const mutate = useCallback(
    (...args: Parameters<Mutate>) => {
      run(() => mutateAsync(...args)).catch(() => undefined);
    },
    [mutateAsync, run],
  ) as Mutate;
  return { ...mutation, mutate, isPending: mutation.isPending || call.pending } as UseMutationResult<TData, TError, TVariables, TContext>;
}
