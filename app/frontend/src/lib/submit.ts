import { useState } from 'preact/hooks';
import { placeError, type ErrorWords } from './errors';
import type { Built, FieldErrors } from './forms';
import type { Settings } from './types';

export interface SubmitOptions<T> {
  // The form's own check: the payload to send, or the words of what is wrong next to each field.
  build: () => Built<T>;
  // Sends the payload and does what follows a success; a throw is a refusal.
  send: (payload: T) => Promise<void>;
  // Tells a persona review that could not reach a verdict apart (see errorWords).
  settings?: Settings | null;
  // Before every attempt, also one the form's own check stops.
  onStart?: () => void;
  // After a refusal's words are placed, before the form takes input again.
  onRefused?: (error: unknown) => Promise<void> | void;
}

// A form's submit: checked here first and sent only when it passes, its words of what is wrong
// placed next to their fields or above the form, the submit button held while the request runs.
// What the user typed stays in the form either way.
export function useFormSubmit<T>(options: SubmitOptions<T>) {
  const [errors, setErrors] = useState<FieldErrors>({});
  const [formError, setFormError] = useState<ErrorWords | null>(null);
  const [busy, setBusy] = useState(false);

  const submit = async (event: Event) => {
    event.preventDefault();
    options.onStart?.();
    setFormError(null);
    const built = options.build();
    if (built.errors) {
      setErrors(built.errors);
      return;
    }
    setErrors({});
    setBusy(true);
    try {
      await options.send(built.payload);
    } catch (error) {
      const placed = placeError(error, options.settings);
      setErrors(placed.fields);
      setFormError(placed.form);
      await options.onRefused?.(error);
    } finally {
      setBusy(false);
    }
  };

  return { errors, setErrors, formError, busy, submit };
}
