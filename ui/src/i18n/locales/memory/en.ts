// The Memory screen.
const memory = {};

export default memory;
