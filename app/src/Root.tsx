// The page's root component. The views are added inside it; for now it shows nothing.
export function Root() {
  return null;
}
