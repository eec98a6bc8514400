// Until this view is built its entry shows the view's title only.
export function MapView() {
  return (
    <div className="page">
      <h1 className="title">Mapa</h1>
    </div>
  );
}
