import { render } from 'preact';
import { App } from './App';
import { startEarlyRequests } from './lib/early';
import './styles.css';

// The overview's first answers are asked for while the page renders, not after.
startEarlyRequests();
const root = document.getElementById('app')!;
root.textContent = '';
render(<App />, root);
