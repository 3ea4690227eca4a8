import { render } from 'preact';
import { App } from './App';
import { startSession } from './lib/api';
import { startEarlyRequests } from './lib/early';
import './styles.css';

// A login code in the address is traded first; the overview's first answers are asked for while
// the page renders, not after.
void startSession();
startEarlyRequests();
const root = document.getElementById('app')!;
root.textContent = '';
render(<App />, root);
