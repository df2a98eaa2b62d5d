// The Settings screen.
const settings = {};

export default settings;
