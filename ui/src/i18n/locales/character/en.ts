// Names of the agent characters, by colour id.
const character = {};

export default character;
