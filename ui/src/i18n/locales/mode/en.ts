// Permission modes.
const mode = {};

export default mode;
