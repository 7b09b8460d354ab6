-- Quote and invoice outbox triggers, created again at every start. Documents are never
-- queued for deletion.

CREATE TRIGGER IF NOT EXISTS sync_documents_insert AFTER INSERT ON documents
WHEN COALESCE((SELECT value FROM sync_runtime WHERE key='suppress_outbox'),'0') <> '1'
BEGIN
  INSERT INTO sync_queue(entity_type,local_id,operation,updated_at,sync_id)
  VALUES(CASE WHEN NEW.doc_type='quote' THEN 'quote' ELSE 'invoice' END,NEW.id,'upsert',COALESCE(NEW.created_at,datetime('now')),lower(hex(randomblob(16))));
END;

CREATE TRIGGER IF NOT EXISTS sync_documents_update AFTER UPDATE ON documents
WHEN COALESCE((SELECT value FROM sync_runtime WHERE key='suppress_outbox'),'0') <> '1'
BEGIN
  INSERT INTO sync_queue(entity_type,local_id,operation,updated_at,sync_id)
  VALUES(CASE WHEN NEW.doc_type='quote' THEN 'quote' ELSE 'invoice' END,NEW.id,'upsert',COALESCE(NEW.updated_at,datetime('now')),lower(hex(randomblob(16))));
END;
