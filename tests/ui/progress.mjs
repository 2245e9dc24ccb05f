// A node:test reporter that names each top-level test as it starts, so that the output of a run
// stopped at its time limit shows which test it stood in (node's own
// readable reporter names a test only once it has ended).
export default async function* progress(source) {
  for await (const event of source) {
    const { name, nesting, file } = event.data ?? {};
    // node --test also reports each file as a test of its own, named by its path.
    if (event.type === "test:dequeue" && nesting === 0 && name !== file) {
      yield `▷ ${name}\n`;
    }
  }
}
