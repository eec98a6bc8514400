// Words that follow the operating system the browser reports. Inside the desktop application on
// macOS the agent never names Windows; only the demonstration in a browser on Windows speaks of
// a PC.

export interface AgentWords {
  isWindowsAgent: boolean;
  machineWord: 'PC' | 'Mac';
  diskName: 'Disco local' | 'Macintosh HD';
}

export function agentWords(userAgent: string): AgentWords {
  const windows = /windows/i.test(userAgent);
  return windows
    ? { isWindowsAgent: true, machineWord: 'PC', diskName: 'Disco local' }
    : { isWindowsAgent: false, machineWord: 'Mac', diskName: 'Macintosh HD' };
}

// Fixed once, when the page's module is evaluated.
const words = agentWords(typeof navigator === 'undefined' ? '' : navigator.userAgent);
export const isWindowsAgent = words.isWindowsAgent;
export const machineWord = words.machineWord;
export const diskName = words.diskName;
