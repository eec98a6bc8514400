// The banner's fixed values and the texts it words from what the native side sends it.
import { type UpdateInfo, updateProgress } from '../bridge/replies';

// The first check comes 4 s after the banner appears, then one every 6 hours; a focus of the
// window checks again only when the last successful check is older than an hour.
export const FIRST_CHECK_MS = 4_000;
export const CHECK_PERIOD_MS = 21_600_000;
export const FOCUS_CHECK_AFTER_MS = 3_600_000;
// Most characters (UTF-16 units) of the notes line.
export const NOTES_MAX = 160;

// The product page on the maker's short address, which `open_site` accepts.
export const PRODUCT_PAGE = 'https://qmnt.com.br/sorva/';

export type Phase = 'idle' | 'downloading' | 'installing' | 'error';

// The download's whole percent, at most 100; null while the total is unknown.
export function progressPercent(payload: unknown): number | null {
  if (!updateProgress(payload) || !payload.total) return null;
  return Math.min(100, Math.floor((100 * payload.done) / payload.total));
}

// The first line of the notes, without surrounding blanks, at most NOTES_MAX units long.
export function notesLine(notes: string): string {
  return notes.split('\n', 1)[0].trim().slice(0, NOTES_MAX);
}

// What a refused install shows: a refusal text as it came, an error's message, or a general text.
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return 'Algo deu errado. Tente de novo.';
}

// The banner's sentence for a phase: the bold part, then the rest.
export function phaseText(
  phase: Phase,
  offer: UpdateInfo,
  percent: number | null,
  message: string,
): [bold: string, rest: string] {
  switch (phase) {
    case 'idle':
      return [`Nova versão ${offer.version} disponível.`, ` Você está na ${offer.current}. Deseja atualizar agora?`];
    case 'downloading':
      return [`Baixando a versão ${offer.version}`, percent === null ? ' …' : ` · ${percent}%`];
    case 'installing':
      return [`Instalando a versão ${offer.version}.`, ' O Sorvane vai fechar e abrir sozinho em instantes.'];
    case 'error':
      return ['Atualização interrompida.', ` ${message}`];
  }
}
