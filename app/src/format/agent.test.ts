import { describe, expect, it } from 'vitest';
import { agentWords } from './agent';

describe('agentWords', () => {
  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/130.0', true],
    ['something WINDOWS something', true],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15', false],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', false],
    ['', false],
  ])('%s names Windows: %s', (agent, windows) => {
    expect(agentWords(agent)).toEqual(
      windows
        ? { isWindowsAgent: true, machineWord: 'PC', diskName: 'Disco local' }
        : { isWindowsAgent: false, machineWord: 'Mac', diskName: 'Macintosh HD' },
    );
  });
});
