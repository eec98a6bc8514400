import { useEffect, useRef } from 'react';

// Whether the component is still on screen: true from its first effect until it goes away.
// Replies to commands may come back after a view was left; they look here before they change
// its state.
export function useShown(): { readonly current: boolean } {
  const shown = useRef(false);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  return shown;
}
