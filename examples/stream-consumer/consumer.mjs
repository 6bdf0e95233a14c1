// Every session's events of every node, in the stream's order, through a durable pull
// consumer: another process with the same name shares the work, and one started again
// goes on after the last event it acknowledged.
import { AckPolicy, connect } from "nats";

const nc = await connect({ servers: process.env.NATS_URL ?? "nats://10.0.0.1:4222" });
const jsm = await nc.jetstreamManager();
await jsm.consumers.add("TNUNTIO_EVENTS", {
  durable_name: "billing",
  ack_policy: AckPolicy.Explicit,
  filter_subject: "tnuntio.events.>",
});
const consumer = await nc.jetstream().consumers.get("TNUNTIO_EVENTS", "billing");
for await (const msg of await consumer.consume()) {
  const event = msg.json(); // {"node":…,"id":…,"session":…,"type":…,…}
  console.log(msg.seq, event.node, event.session, event.type);
  msg.ack();
}
