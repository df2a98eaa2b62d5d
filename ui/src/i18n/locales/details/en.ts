// The details panel of the chat screen.
const details = {};

export default details;
