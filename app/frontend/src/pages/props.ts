import type { WholeState } from '../lib/types';

// What every page that shows or changes the whole state is given by the application shell.
export interface PageProps {
  state: WholeState;
  reload: () => Promise<void>;
}
