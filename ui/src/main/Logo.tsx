/** The eclipse: a dark disc in a golden ring, with a spark of light on its rim. */
export function Logo({ size }: { size: number }) {
  return (
    <span class="logo" style={{ width: `${size}px`, height: `${size}px` }} aria-hidden="true">
      <span class="logo-spark" />
    </span>
  );
}
