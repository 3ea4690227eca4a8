// The source's modules form no import cycle (type-only imports count too: a page that takes its
// props' type from the shell that renders it is a cycle to readers and tools alike).
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = resolve(__dirname, '../../src');
const EXTENSIONS = ['.ts', '.tsx', '/index.ts', '/index.tsx'];

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/.test(name) ? [path] : [];
  });
}

// The relative imports of a module's text, static and dynamic, resolved to files.
function importsOf(file: string, text: string, exists: (path: string) => boolean): string[] {
  const specifiers = [...text.matchAll(/(?:\bfrom\s*|\bimport\s*\(?\s*)['"](\.[^'"]+)['"]/g)].map((m) => m[1]!);
  return specifiers.flatMap((specifier) => {
    const base = resolve(dirname(file), specifier);
    const found = [base, ...EXTENSIONS.map((ext) => base + ext)].find(exists);
    return found ? [found] : [];
  });
}

// One cycle per strongly tied group, as the chain of modules that closes it, or none.
function findCycle(graph: Map<string, string[]>): string[] | null {
  const state = new Map<string, 'open' | 'done'>();
  const stack: string[] = [];
  const visit = (node: string): string[] | null => {
    state.set(node, 'open');
    stack.push(node);
    for (const next of graph.get(node) ?? []) {
      if (state.get(next) === 'open') return [...stack.slice(stack.indexOf(next)), next];
      if (!state.has(next)) {
        const cycle = visit(next);
        if (cycle) return cycle;
      }
    }
    stack.pop();
    state.set(node, 'done');
    return null;
  };
  for (const node of graph.keys()) {
    if (!state.has(node)) {
      const cycle = visit(node);
      if (cycle) return cycle;
    }
  }
  return null;
}

describe('module structure', () => {
  it('finds a cycle through a type-only import and none in a chain', () => {
    const files = new Map([
      ['/s/App.tsx', "import { Page } from './pages/Page';"],
      ['/s/pages/Page.tsx', "import type { PageProps } from '../App';\nconst lazy = () => import('../lib/x');"],
      ['/s/lib/x.ts', ''],
    ]);
    const graph = new Map([...files].map(([file, text]) => [file, importsOf(file, text, (p) => files.has(p))]));
    expect(graph.get('/s/pages/Page.tsx')).toEqual(['/s/App.tsx', '/s/lib/x.ts']);
    expect(findCycle(graph)).toEqual(['/s/App.tsx', '/s/pages/Page.tsx', '/s/App.tsx']);
    graph.set('/s/pages/Page.tsx', ['/s/lib/x.ts']);
    expect(findCycle(graph)).toBeNull();
  });

  it('has no import cycle in the front end', () => {
    const files = sources(SRC);
    const known = new Set(files);
    const graph = new Map(files.map((file) => [file, importsOf(file, readFileSync(file, 'utf8'), (p) => known.has(p))]));
    expect(graph.size).toBeGreaterThan(10);
    expect(findCycle(graph)?.map((file) => relative(SRC, file)) ?? null).toBeNull();
  });
});
