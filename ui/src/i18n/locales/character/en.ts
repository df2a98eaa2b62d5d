// Names of the agent characters, by colour id.
const character = {
  indigo: "Robot",
  teal: "Turtle",
  amber: "Fox",
  violet: "Octopus",
  emerald: "Sprout",
  rose: "Bunny",
  slate: "Whale",
  sky: "Cloud",
};

export default character;
